// The property-set script functions: scripts create, read, write and remove keys, list them,
// manage the parents a set inherits keys from (scripts call them "globals"), copy keys between
// sets, mark sets for save games, and register script functions that hear of key changes.
//
// A set argument is a resource name (its extension becomes "prop") or a set's table; a key is a
// Symbol. A set that cannot be reached never raises a script error: the function gives the result
// its row names for that case. A key found nowhere is never an error either.
//
// Key callbacks are LUAPropertyKeyCallback objects owned by the set's callback list; one equal to
// a registered callback (same set, key and function, whether given by a global's name or as a
// value) is refused. They run when the frame dispatches modified sets (PropertyRemove runs them
// at once), each started as a script thread with the key and its current value.
#include <cstring>
#include <iterator>
#include <string>

#include "Core/Console.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Core/SymbolText.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/LUAFunction.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

using script_args::Begin;

// The set's flag telling that scripts changed it, and the flag that keeps sets out of save games
// (and keeps script changes from being marked).
constexpr uint32_t kPropertyScriptChanged = 0x100;
constexpr uint32_t kPropertyScriptNotSaved = 0x200;

// The last set named by text and its record: scripts name the same set call after call, and a
// record the cache filed stays filed (and alive) while the cache's filing generation stays the
// same, so the name's lookup (lower-casing, hashing, the tree) is done once.
struct PropertyScriptNameMemo {
    std::string mText;
    HandleObjectInfo *mpRecord = nullptr;
    ObjCacheMgr *mpCache = nullptr;
    uint64_t mGeneration = 0;
};

Handle<PropertySet> PropertyScriptHandleArg(lua_State *L, int index) {
    if (lua_type(L, index) != LUA_TSTRING)
        return ScriptManager::GetResourceHandleArg<PropertySet>(L, index, "prop");
    static PropertyScriptNameMemo sMemo;
    size_t length = 0;
    const char *text = lua_tolstring(L, index, &length);
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    const uint64_t generation = HandleObjectInfo::GetFilingGeneration();
    if (sMemo.mpRecord != nullptr && sMemo.mpCache == cache && sMemo.mGeneration == generation &&
        sMemo.mText.size() == length && std::memcmp(sMemo.mText.data(), text, length) == 0)
        return Handle<PropertySet>(HandleBase(sMemo.mpRecord));
    Handle<PropertySet> handle = ScriptManager::GetResourceHandleArg<PropertySet>(L, index, "prop");
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    // Only a record that the lookup found filed under the name (not the placeholder).
    if (cache != nullptr && record != nullptr && record != cache->GetPlaceholder() &&
        cache->FindCachedObjectOrEmpty(record->GetName()).GetHandleObjectInfo() == record) {
        sMemo.mText.assign(text, length);
        sMemo.mpRecord = record;
        sMemo.mpCache = cache;
        sMemo.mGeneration = HandleObjectInfo::GetFilingGeneration();
    } else {
        sMemo.mpRecord = nullptr;
    }
    return handle;
}

// The set a handle gives (loaded when needed), or null.
PropertySet *PropertyScriptReach(const Handle<PropertySet> &handle) {
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    if (record == nullptr || !PropertySet::IsUsable(handle))
        return nullptr;
    return static_cast<PropertySet *>(record->ReachObject());
}

// The set's table, or nil.
void PropertyScriptPushSet(lua_State *L, const Handle<PropertySet> &handle) {
    if (handle.GetHandleObjectInfo() == nullptr ||
        ScriptManager::PushHandleScriptObject(L, handle, ScriptObject::eTypePropertySet) == 0)
        lua_pushnil(L);
}

void PropertyScriptMarkChanged(PropertySet &set) {
    if ((set.mPropertyFlags.mFlags & kPropertyScriptNotSaved) == 0)
        set.mPropertyFlags.mFlags |= kPropertyScriptChanged;
}

// The keys as a table of Symbol values, ascending.
void PropertyScriptPushKeys(lua_State *L, PropertySet &set) {
    Set<Symbol> keys;
    set.GetKeys(keys, true);
    lua_createtable(L, keys.GetSize(), 0);
    int index = 0;
    for (const Symbol &key : keys) {
        ScriptManager::PushSymbol(L, &key);
        lua_rawseti(L, -2, ++index);
    }
}

int PropertyGetKeysFunction(lua_State *L) {
    Begin(L);
    PropertySet *set = PropertyScriptReach(PropertyScriptHandleArg(L, 1));
    lua_settop(L, 0);
    if (set == nullptr)
        lua_pushnil(L);
    else
        PropertyScriptPushKeys(L, *set);
    return 1;
}

int PropertyKeysFunction(lua_State *L) {
    Begin(L);
    PropertySet *set = PropertyScriptReach(PropertyScriptHandleArg(L, 1));
    lua_settop(L, 0);
    if (set == nullptr) {
        script_args::Error() << "Property object is nil.\n";
        lua_pushnil(L);
    } else {
        PropertyScriptPushKeys(L, *set);
    }
    return 1;
}

int PropertyDontSaveInSaveGamesFunction(lua_State *L) {
    Begin(L);
    PropertySet *set = PropertyScriptReach(PropertyScriptHandleArg(L, 1));
    lua_settop(L, 0);
    if (set != nullptr)
        set->mPropertyFlags.mFlags = (set->mPropertyFlags.mFlags & ~kPropertyScriptChanged) | kPropertyScriptNotSaved;
    return 0;
}

// PropertyCreate(set, key, typeName [, value]): a key of that type with its default value; an
// existing key keeps its type and value, and the value given is converted to its type.
int PropertyCreateFunction(lua_State *L) {
    const int argc = Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    const String typeName = script_args::Text(L, 3);
    MetaClassDescription *type = MetaClassDescription::FindByHash(Symbol(typeName));
    if (type == nullptr) {
        script_args::Error() << "Type name \"" << typeName << "\" is invalid.\n";
        lua_settop(L, 0);
        return 0;
    }
    if (PropertySet *set = PropertyScriptReach(handle)) {
        if (!set->ExistKey(key, false))
            set->CreateKey(key, type);
        if (argc >= 4)
            ScriptManager::SetPropertyFromLua(L, set, key, 4);
    }
    lua_settop(L, 0);
    return 0;
}

int PropertyClearKeysFunction(lua_State *L) {
    Begin(L);
    PropertySet *set = PropertyScriptReach(PropertyScriptHandleArg(L, 1));
    lua_settop(L, 0);
    if (set != nullptr)
        set->ClearKeys(true);
    return 0;
}

int PropertyClearGlobalsFunction(lua_State *L) {
    Begin(L);
    PropertySet *set = PropertyScriptReach(PropertyScriptHandleArg(L, 1));
    lua_settop(L, 0);
    if (set != nullptr)
        set->ClearParents();
    return 0;
}

// PropertyRemove(set, key): the set's own key goes at once, and the callbacks of the key run
// with the value a parent still gives. An inherited key cannot be removed through a child.
int PropertyRemoveFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    lua_settop(L, 0);
    if (PropertySet *set = PropertyScriptReach(handle); set != nullptr && set->RemoveKey(key))
        set->ProcessModified(true);
    return 0;
}

int PropertyExistsFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    const bool searchParents = lua_isnoneornil(L, 3) ? true : script_args::Truth(L, 3);
    lua_settop(L, 0);
    PropertySet *set = PropertyScriptReach(handle);
    lua_pushboolean(L, set != nullptr && set->ExistKey(key, searchParents) ? 1 : 0);
    return 1;
}

int PropertyGetFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    lua_settop(L, 0);
    PropertySet *set = PropertyScriptReach(handle);
    if (set == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    return ScriptManager::PushPropertyKeyValue(L, set, key, true);
}

int PropertyGetKeyTypeFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    lua_settop(L, 0);
    PropertySet *set = PropertyScriptReach(handle);
    PropertySet::KeyInfo *info = set != nullptr ? set->GetKeyInfo(key, false, true) : nullptr;
    MetaClassDescription *type = info != nullptr ? info->mValue.GetDescription() : nullptr;
    if (type == nullptr) {
        lua_pushnil(L);
    } else {
        const Symbol typeName(type->GetTypeName());
        ScriptManager::PushSymbol(L, &typeName);
    }
    return 1;
}

int PropertyGetKeyPropertySetFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    lua_settop(L, 0);
    PropertySet *set = PropertyScriptReach(handle);
    PropertyScriptPushSet(L, set != nullptr ? set->GetKeyDefiningSet(key) : Handle<PropertySet>());
    return 1;
}

int PropertyGetValuePropertySetFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    lua_settop(L, 0);
    PropertySet *set = PropertyScriptReach(handle);
    PropertyScriptPushSet(L, set != nullptr ? set->GetKeyOwnerHandle(key) : Handle<PropertySet>());
    return 1;
}

// PropertySet(set, key, value): as writing the field of the set's table; a key that no set of
// the chain holds is reported and not created.
int PropertySetFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    if (PropertySet *set = PropertyScriptReach(handle))
        ScriptManager::SetPropertyFromLua(L, set, key, 3);
    lua_settop(L, 0);
    return 0;
}

// PropertyNumKeys(set [, withAncestors]): the own keys, plus every ancestor's own keys (each
// ancestor once, a key held by several sets once per set).
int PropertyNumKeysFunction(lua_State *L) {
    Begin(L);
    PropertySet *set = PropertyScriptReach(PropertyScriptHandleArg(L, 1));
    const bool withAncestors = script_args::Truth(L, 2);
    lua_settop(L, 0);
    if (set == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    int count = set->mKeyMap.GetSize();
    if (withAncestors) {
        Set<Handle<PropertySet>> ancestors;
        set->GetParents(ancestors, true);
        for (const Handle<PropertySet> &ancestor : ancestors)
            if (PropertySet *reached = PropertyScriptReach(ancestor); reached != nullptr && reached != set)
                count += reached->mKeyMap.GetSize();
    }
    lua_pushinteger(L, count);
    return 1;
}

int PropertyAddGlobalFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    const Handle<PropertySet> parent = PropertyScriptHandleArg(L, 2);
    lua_settop(L, 0);
    PropertySet *set = PropertyScriptReach(handle);
    PropertySet *parentSet = PropertyScriptReach(parent);
    if (set != nullptr && parentSet != nullptr && parentSet != set)
        set->AddParent(parent, true);
    return 0;
}

int PropertyHasGlobalFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    const Handle<PropertySet> parent = PropertyScriptHandleArg(L, 2);
    const bool recursive = lua_isnoneornil(L, 3) ? true : script_args::Truth(L, 3);
    lua_settop(L, 0);
    PropertySet *set = PropertyScriptReach(handle);
    const bool has = set != nullptr && PropertyScriptReach(parent) != nullptr && set->IsMyParent(parent, recursive);
    lua_pushboolean(L, has ? 1 : 0);
    return 1;
}

// PropertyGetGlobals(set): the direct parents' tables, ordered by their names.
int PropertyGetGlobalsFunction(lua_State *L) {
    Begin(L);
    PropertySet *set = PropertyScriptReach(PropertyScriptHandleArg(L, 1));
    lua_settop(L, 0);
    if (set == nullptr) {
        script_args::Error() << "Property object is nil.\n";
        return 0;
    }
    Set<Handle<PropertySet>> parents;
    set->GetParents(parents, false);
    lua_createtable(L, parents.GetSize(), 0);
    int index = 0;
    for (const Handle<PropertySet> &parent : parents) {
        PropertyScriptPushSet(L, parent);
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

// PropertyRemoveGlobal(set, parent [, mode]): mode 1 only detaches; any other mode also removes
// the set's own keys that the parent declared.
int PropertyRemoveGlobalFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    const Handle<PropertySet> parent = PropertyScriptHandleArg(L, 2);
    const bool detachOnly = lua_type(L, 3) == LUA_TNUMBER && script_args::TruncatedInt(L, 3) == 1;
    lua_settop(L, 0);
    PropertySet *set = PropertyScriptReach(handle);
    if (set != nullptr && PropertyScriptReach(parent) != nullptr)
        set->RemoveParent(parent, detachOnly ? 0 : 2);
    return 0;
}

int PropertyIsLocalFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    lua_settop(L, 0);
    PropertySet *set = PropertyScriptReach(handle);
    lua_pushboolean(L, set != nullptr && set->ExistKey(key, false) ? 1 : 0);
    return 1;
}

// PropertyMakeLocal(set, key): copies an inherited value into an own key; true when it did.
// A key found nowhere makes nothing and answers false.
int PropertyMakeLocalFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    lua_settop(L, 0);
    PropertySet *set = PropertyScriptReach(handle);
    if (set == nullptr || set->ExistKey(key, false) || !set->ExistKey(key, true)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    set->PromoteKeyToLocal(key);
    PropertyScriptMarkChanged(*set);
    lua_pushboolean(L, 1);
    return 1;
}

int PropertyScriptImport(lua_State *L, bool withParents) {
    Begin(L);
    const Handle<PropertySet> destination = PropertyScriptHandleArg(L, 1);
    const Handle<PropertySet> source = PropertyScriptHandleArg(L, 2);
    const Handle<PropertySet> filter = lua_isnoneornil(L, 3) ? Handle<PropertySet>() : PropertyScriptHandleArg(L, 3);
    lua_settop(L, 0);
    PropertySet *to = PropertyScriptReach(destination);
    PropertySet *from = PropertyScriptReach(source);
    if (to != nullptr && from != nullptr && to != from)
        to->ImportKeysFrom(*from, withParents, withParents,
                           PropertyScriptReach(filter) != nullptr ? filter : Handle<PropertySet>());
    return 0;
}

int PropertyImportKeyValuesFunction(lua_State *L) { return PropertyScriptImport(L, true); }
int PropertyImportLocalKeyValuesFunction(lua_State *L) { return PropertyScriptImport(L, false); }

int PropertySetModifiedFunction(lua_State *L) {
    Begin(L);
    PropertySet *set = PropertyScriptReach(PropertyScriptHandleArg(L, 1));
    lua_settop(L, 0);
    if (set != nullptr)
        set->MarkModified(PropertySet::eMarkCallbackKeyChanged);
    return 0;
}

// ---- Key callbacks ---------------------------------------------------------------------------

// A callback bound to the function argument at `index` (a global's name, or a value; the empty
// text counts as a value), the key and the set.
LUAPropertyKeyCallback *PropertyScriptMakeCallback(lua_State *L, int index, const Symbol &key, PropertySet *set) {
    auto *callback = new (std::nothrow) LUAPropertyKeyCallback();
    if (callback == nullptr)
        return nullptr;
    if (lua_type(L, index) == LUA_TSTRING && lua_objlen(L, index) > 0) {
        lua_getglobal(L, lua_tostring(L, index));
        if (!lua_isnil(L, -1))
            callback->SetFunctionFromStack(L, lua_gettop(L));
        lua_pop(L, 1);
    } else if (!lua_isnoneornil(L, index)) {
        callback->SetFunctionFromStack(L, index);
    }
    callback->SetKey(key, set, set->GetKeyMetaClassDescription(key));
    return callback;
}

// A callback that was never registered: its function reference goes, the registered ones stay.
void PropertyScriptDropCallback(LUAPropertyKeyCallback *callback) {
    callback->LUAFunction::ReleaseReference();
    delete callback;
}

// Whether a callback equal to `probe` is registered for the key.
bool PropertyScriptHasEqualCallback(PropertySet *set, const Symbol &key, const FunctionBase &probe) {
    for (PropertySet::KeyCallbacks *entry = set->mKeyCallbacks.GetHead(); entry != nullptr;
         entry = LinkedList<PropertySet::KeyCallbacks, 0>::Next(entry)) {
        if (!(entry->mKey == key))
            continue;
        for (FunctionBase *f = entry->mCallbacks.GetHead(); f != nullptr; f = LinkedList<FunctionBase, 0>::Next(f))
            if (probe.IsEqual(*f))
                return true;
    }
    return false;
}

// A key as a message names it: the text the script gave, else (a Symbol value, which keeps no
// text) the text remembered for it or its hash.
String PropertyScriptKeyText(lua_State *L, int index, const Symbol &key) {
    return script_args::IsText(L, index) ? script_args::Text(L, index) : SymbolText::Describe(key);
}

// Registers a new callback unless an equal one is there; false when refused.
bool PropertyScriptAddCallback(lua_State *L, int index, const Symbol &key, PropertySet *set) {
    LUAPropertyKeyCallback *callback = PropertyScriptMakeCallback(L, index, key, set);
    if (callback == nullptr)
        return false;
    if (PropertyScriptHasEqualCallback(set, key, *callback)) {
        PropertyScriptDropCallback(callback);
        return false;
    }
    set->AddKeyCallback(key, callback);
    return true;
}

bool PropertyScriptRemoveCallback(lua_State *L, int index, const Symbol &key, PropertySet *set) {
    LUAPropertyKeyCallback *probe = PropertyScriptMakeCallback(L, index, key, set);
    if (probe == nullptr)
        return false;
    const bool removed = set->RemoveKeyCallback(key, *probe);
    PropertyScriptDropCallback(probe);
    return removed;
}

int PropertyAddKeyCallbackFunction(lua_State *L) {
    Begin(L);
    PropertySet *set = PropertyScriptReach(PropertyScriptHandleArg(L, 1));
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    if (set != nullptr && !PropertyScriptAddCallback(L, 3, key, set))
        script_args::Error() << "Callback for key \"" << PropertyScriptKeyText(L, 2, key) << "\" could not be added.\n";
    lua_settop(L, 0);
    return 0;
}

int PropertyHasKeyCallbackFunction(lua_State *L) {
    const int argc = Begin(L);
    PropertySet *set = PropertyScriptReach(PropertyScriptHandleArg(L, 1));
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    bool has = false;
    if (set != nullptr) {
        if (argc < 3) {
            has = set->HasKeyCallback(key, nullptr);
        } else if (LUAPropertyKeyCallback *probe = PropertyScriptMakeCallback(L, 3, key, set)) {
            has = PropertyScriptHasEqualCallback(set, key, *probe);
            PropertyScriptDropCallback(probe);
        }
    }
    lua_settop(L, 0);
    lua_pushboolean(L, has ? 1 : 0);
    return 1;
}

int PropertyRemoveKeyCallbackFunction(lua_State *L) {
    Begin(L);
    PropertySet *set = PropertyScriptReach(PropertyScriptHandleArg(L, 1));
    const Symbol key = ScriptManager::GetSymbolArg(L, 2);
    if (set != nullptr && !PropertyScriptRemoveCallback(L, 3, key, set))
        ConsoleOut(0) << "Failed to remove callback.\n";
    lua_settop(L, 0);
    return 0;
}

int PropertyClearKeyCallbacksFunction(lua_State *L) {
    lua_settop(L, 0);
    return 0;
}

// The keys a multi-key call covers: those of the key source when it can be reached, else of the
// set.
Set<Symbol> PropertyScriptMultiKeys(lua_State *L, PropertySet *set) {
    PropertySet *source = lua_isnoneornil(L, 2) ? nullptr : PropertyScriptReach(PropertyScriptHandleArg(L, 2));
    const bool inherited = lua_isnoneornil(L, 4) ? true : script_args::Truth(L, 4);
    Set<Symbol> keys;
    (source != nullptr ? source : set)->GetKeys(keys, inherited);
    return keys;
}

int PropertyAddMultiKeyCallbackFunction(lua_State *L) {
    Begin(L);
    const Handle<PropertySet> handle = PropertyScriptHandleArg(L, 1);
    PropertySet *set = PropertyScriptReach(handle);
    if (set != nullptr) {
        const Set<Symbol> keys = PropertyScriptMultiKeys(L, set);
        for (const Symbol &key : keys)
            if (!PropertyScriptAddCallback(L, 3, key, set))
                script_args::Error() << "Callback for property set \"" << handle.GetObjectName() << "\" is invalid.\n";
    }
    lua_settop(L, 0);
    return 0;
}

int PropertyRemoveMultiKeyCallbackFunction(lua_State *L) {
    Begin(L);
    PropertySet *set = PropertyScriptReach(PropertyScriptHandleArg(L, 1));
    if (set != nullptr) {
        const Set<Symbol> keys = PropertyScriptMultiKeys(L, set);
        for (const Symbol &key : keys)
            if (!PropertyScriptRemoveCallback(L, 3, key, set))
                ConsoleOut(0) << "Failed to remove callback.\n";
    }
    lua_settop(L, 0);
    return 0;
}

const ScriptFunctionRecord kPropertyFunctions[] = {
    {"PropertyGetKeys", &PropertyGetKeysFunction},
    {"PropertyDontSaveInSaveGames", &PropertyDontSaveInSaveGamesFunction},
    {"PropertyCreate", &PropertyCreateFunction},
    {"PropertyClearKeys", &PropertyClearKeysFunction},
    {"PropertyClearGlobals", &PropertyClearGlobalsFunction},
    {"PropertyRemove", &PropertyRemoveFunction},
    {"PropertyExists", &PropertyExistsFunction},
    {"PropertyGet", &PropertyGetFunction},
    {"PropertyGetKeyType", &PropertyGetKeyTypeFunction},
    {"PropertyGetKeyPropertySet", &PropertyGetKeyPropertySetFunction},
    {"PropertyGetValuePropertySet", &PropertyGetValuePropertySetFunction},
    {"PropertySet", &PropertySetFunction},
    {"PropertyNumKeys", &PropertyNumKeysFunction},
    {"PropertyKeys", &PropertyKeysFunction},
    {"PropertyAddGlobal", &PropertyAddGlobalFunction},
    {"PropertyHasGlobal", &PropertyHasGlobalFunction},
    {"PropertyGetGlobals", &PropertyGetGlobalsFunction},
    {"PropertyRemoveGlobal", &PropertyRemoveGlobalFunction},
    {"PropertyIsLocal", &PropertyIsLocalFunction},
    {"PropertyMakeLocal", &PropertyMakeLocalFunction},
    {"PropertyImportKeyValues", &PropertyImportKeyValuesFunction},
    {"PropertyImportLocalKeyValues", &PropertyImportLocalKeyValuesFunction},
    {"PropertyAddKeyCallback", &PropertyAddKeyCallbackFunction},
    {"PropertyHasKeyCallback", &PropertyHasKeyCallbackFunction},
    {"PropertyRemoveKeyCallback", &PropertyRemoveKeyCallbackFunction},
    {"PropertyClearKeyCallbacks", &PropertyClearKeyCallbacksFunction},
    {"PropertyAddMultiKeyCallback", &PropertyAddMultiKeyCallbackFunction},
    {"PropertyRemoveMultiKeyCallback", &PropertyRemoveMultiKeyCallbackFunction},
    {"PropertySetModified", &PropertySetModifiedFunction},
};

} // namespace

const ScriptFunctionList &GetPropertyScriptFunctions() {
    static const ScriptFunctionList sList = {kPropertyFunctions, static_cast<int32_t>(std::size(kPropertyFunctions))};
    return sList;
}
