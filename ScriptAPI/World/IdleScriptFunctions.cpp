// The script functions of the idle slot default family: fetching an idle slot-defaults record
// from the preferences by its key name, and changing its base priority, friendly name and the
// time and style of its three transitions in place.
//
// The record handed to a script lives inside a preferences set (the player's set or one of its
// parents, such as "game_prefs.prop"), which may be unloaded, reloaded or given a new value for
// the key while the script still holds the record. So the address a script holds is never
// written through on trust: each record handed out is remembered with its key, and a setter
// writes into the record the preferences hold under that key now (the same one while nothing
// changed); when the key is gone the setter changes nothing. A record reached any other way (a
// resource entry of the type, an object held elsewhere) is written directly.
#include <iterator>
#include <utility>
#include <vector>

#include "Animation/Idles/IdleSlotDefaults.h"
#include "Core/Console.h"
#include "GameApp/GameEngine.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// The records handed to scripts, by address, with the preference key each came from. An
// address reused by a later record of another key takes that key.
std::vector<std::pair<const void *, Symbol>> &IdleHandedRecords() {
    static std::vector<std::pair<const void *, Symbol>> sRecords;
    return sRecords;
}

void IdleRememberRecord(const void *record, const Symbol &key) {
    for (auto &entry : IdleHandedRecords())
        if (entry.first == record) {
            entry.second = key;
            return;
        }
    IdleHandedRecords().emplace_back(record, key);
}

// The record stored under the key in the preferences (parents searched, depth-first; a key of
// another type in a set ends the search with nothing).
IdleSlotDefaults *IdleFindInPrefs(const Symbol &key) {
    Handle<PropertySet> *prefs = GameEngine::GetPrefs();
    if (prefs == nullptr || prefs->IsNull())
        return nullptr;
    PropertySet *set = prefs->GetObject();
    return set != nullptr ? set->GetKeyValuePtr<IdleSlotDefaults>(key, true) : nullptr;
}

// The record of argument 1 that a setter may write: see the file comment.
IdleSlotDefaults *IdleRecordArg(lua_State *L) {
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, 1);
    if (!object || object->mpObject == nullptr)
        return nullptr;
    MetaClassDescription *type = GetMetaClassDescription<IdleSlotDefaults>();
    if (object->mpObjectDescription == GetMetaClassDescription<HandleObjectInfo>()) {
        auto *record = static_cast<HandleObjectInfo *>(object->mpObject);
        if (record->GetType() != type) {
            ScriptObject::ReportWrongType();
            return nullptr;
        }
        return static_cast<IdleSlotDefaults *>(record->ReachObject());
    }
    if (object->mpObjectDescription != type)
        return nullptr;
    for (const auto &entry : IdleHandedRecords())
        if (entry.first == object->mpObject)
            return IdleFindInPrefs(entry.second);
    return static_cast<IdleSlotDefaults *>(object->mpObject);
}

// The text of an argument: strings and numbers; the empty text otherwise.
String IdleTextArg(lua_State *L, int index) { return script_args::Text(L, index); }

// The transition a selector names ("in", "transition", "out", any case); null otherwise.
IdleTransitionSettings *IdleSelectTransition(IdleSlotDefaults &record, const String &selector) {
    if (selector.EqualsNoCase("in"))
        return &record.mTransitionInDefault;
    if (selector.EqualsNoCase("transition"))
        return &record.mTransitionDefault;
    if (selector.EqualsNoCase("out"))
        return &record.mTransitionOutDefault;
    return nullptr;
}

// The style a name gives ("immediate" 2, "linear" 3, "ease" 4, any case); 0 for none.
int32_t IdleStyleValue(const String &name) {
    if (name.EqualsNoCase("immediate"))
        return IdleTransitionSettings::eStyleCut;
    if (name.EqualsNoCase("linear"))
        return IdleTransitionSettings::eStyleLinear;
    if (name.EqualsNoCase("ease"))
        return IdleTransitionSettings::eStyleEased;
    return 0;
}

int IdleGetSlotDefaults(lua_State *L) {
    lua_checkstack(L, 2);
    const String name = IdleTextArg(L, 1);
    lua_settop(L, 0);
    const Symbol key(name);
    IdleSlotDefaults *record = IdleFindInPrefs(key);
    if (record == nullptr) {
        ConsoleOut(0, nullptr) << "Unable to find idle slot defaults with name \"" << name << "\"\n";
        lua_pushnil(L);
        return 1;
    }
    IdleRememberRecord(record, key);
    ScriptManager::PushValue(L, record, GetMetaClassDescription<IdleSlotDefaults>());
    return 1;
}

int IdleSetSlotDefaultsBasePriority(lua_State *L) {
    lua_checkstack(L, 2);
    IdleSlotDefaults *record = IdleRecordArg(L);
    const int32_t priority = script_args::RoundedInt(L, 2);
    lua_settop(L, 0);
    if (record != nullptr)
        record->mBasePriority = priority;
    return 0;
}

int IdleSetSlotDefaultsFriendlyName(lua_State *L) {
    lua_checkstack(L, 2);
    IdleSlotDefaults *record = IdleRecordArg(L);
    const String name = IdleTextArg(L, 2);
    lua_settop(L, 0);
    if (record != nullptr)
        record->mSlotFriendlyName = Symbol(name);
    return 0;
}

int IdleSetSlotDefaultsTransitionStyle(lua_State *L) {
    lua_checkstack(L, 2);
    IdleSlotDefaults *record = IdleRecordArg(L);
    const String selector = IdleTextArg(L, 2);
    const int32_t style = IdleStyleValue(IdleTextArg(L, 3));
    lua_settop(L, 0);
    IdleTransitionSettings *transition = record != nullptr ? IdleSelectTransition(*record, selector) : nullptr;
    if (transition != nullptr && style != 0)
        transition->mTransitionStyle = style;
    return 0;
}

int IdleSetSlotDefaultsTransitionTime(lua_State *L) {
    lua_checkstack(L, 2);
    IdleSlotDefaults *record = IdleRecordArg(L);
    const String selector = IdleTextArg(L, 2);
    const float time = float(lua_tonumber(L, 3));
    lua_settop(L, 0);
    IdleTransitionSettings *transition = record != nullptr ? IdleSelectTransition(*record, selector) : nullptr;
    if (transition != nullptr)
        transition->mTransitionTime = time;
    return 0;
}

const ScriptFunctionRecord kIdleFunctions[] = {
    {"IdleGetSlotDefaults", &IdleGetSlotDefaults},
    {"IdleSetSlotDefaultsBasePriority", &IdleSetSlotDefaultsBasePriority},
    {"IdleSetSlotDefaultsFriendlyName", &IdleSetSlotDefaultsFriendlyName},
    {"IdleSetSlotDefaultsTransitionStyle", &IdleSetSlotDefaultsTransitionStyle},
    {"IdleSetSlotDefaultsTransitionTime", &IdleSetSlotDefaultsTransitionTime},
};

} // namespace

const ScriptFunctionList &GetIdleScriptFunctions() {
    static const ScriptFunctionList sList = {kIdleFunctions, static_cast<int32_t>(std::size(kIdleFunctions))};
    return sList;
}
