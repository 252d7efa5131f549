// Property sets in scripts: a property set's resource table (and an agent's "mProps") reads and
// writes the keys of the set through "PropertySetMetaTable"; a field name is the key's Symbol.
// Writes convert the script value to the key's type; keys are never created from scripts.
// Invariants: the table's object is read raw, so a table that outlived its object reads nil
// (with the object reader's message) instead of entering "__index" again; a number stored in
// an int key is truncated as the original platform's float-to-int conversion does, so huge,
// negative and NaN values give a defined int; the set is held for the duration of one call.
#include <cmath>
#include <cstdint>

#include "Core/Console.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaOperations.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptInternal.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

namespace {

// The set's flag telling that scripts changed it, and the two flags that keep it from being set.
constexpr uint32_t kSetFlagScriptChanged = 0x100;
constexpr uint32_t kSetFlagNoScriptMark = 0x200 | PropertySet::eRuntime;

// The set a property-set table stands for, held (its record counted) while the call runs; the
// set is loaded when its record asks for it.
struct HeldSet {
    Ptr<HandleObjectInfo> mRecord;
    PropertySet *mpSet = nullptr;
};

HeldSet SetOfTable(lua_State *L, int index) {
    HeldSet held;
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, index, false);
    HandleObjectInfo *record = ScriptInternal::RecordOf(object.get());
    if (record == nullptr || record->GetType() != GetMetaClassDescription<PropertySet>())
        return held;
    held.mRecord = record;
    held.mpSet = static_cast<PropertySet *>(record->ReachObject());
    return held;
}

// The text of a key argument: a string or number; anything else is the empty text.
String KeyText(lua_State *L, int index) {
    if (!lua_isstring(L, index))
        return String();
    size_t length = 0;
    const char *text = lua_tolstring(L, index, &length);
    return String(text, length);
}

// The original platform truncates a float toward zero; a NaN or a value outside the int range
// gives the "integer indefinite" value, INT32_MIN.
int32_t TruncateToInt(float value) {
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

void ReportUnsupported(lua_State *L) { ScriptInternal::ReportScriptError(L, " Property value not a supported type!\n"); }

// Sets the key in the set itself (created when missing) to a value of `type`.
void StoreValue(PropertySet *set, const Symbol &key, const void *value, MetaClassDescription *type) {
    if (PropertySet::KeyInfo *info = set->GetKeyInfo(key, true, false))
        info->SetValue(set, value, type);
}

// A value-table argument read by its reader and stored under the key.
template <class T>
void StoreRead(lua_State *L, PropertySet *set, const Symbol &key, int index, MetaClassDescription *type,
               void (*read)(lua_State *, int, T &)) {
    T value;
    read(L, index, value);
    StoreValue(set, key, &value, type);
}

// The resource type a handle description stands for ("Handle<K7Texture>" -> K7Texture).
MetaClassDescription *HandleResourceType(MetaClassDescription *handleType) {
    const String name = handleType->GetTypeName();
    static const char kPrefix[] = "Handle<";
    if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0 || name.empty() || name.back() != '>')
        return nullptr;
    const String inner = name.substr(sizeof kPrefix - 1, name.size() - sizeof kPrefix);
    return MetaClassDescription::FindByHash(Symbol(inner));
}

// A table assigned to an animation-or-chore key: the resource goes into the member of its kind.
void StoreAnimOrChore(lua_State *L, PropertySet *set, const Symbol &key, int index, MetaClassDescription *type) {
    Ptr<HandleObjectInfo> record = ScriptManager::GetResourceInfoArg(L, index);
    MetaClassDescription *resource = record ? record->GetType() : nullptr;
    const char *member = ScriptInternal::HasTypeName(resource, "Animation") ? "mhAnim"
                         : ScriptInternal::HasTypeName(resource, "Chore")   ? "mhChore"
                                                                            : nullptr;
    if (member == nullptr)
        return;
    PropertyValue value;
    if (!value.SetData(type))
        return;
    HandleBase *handle = ScriptInternal::FindHandleMember(value.GetData(), type, member);
    if (handle == nullptr)
        return;
    handle->SetObjectInfo(record.get());
    StoreValue(set, key, value.GetData(), type);
}

// A table assigned to a key (the key's type decides what the table must be).
void StoreTable(lua_State *L, PropertySet *set, const Symbol &key, int index, MetaClassDescription *type) {
    if (type == GetMetaClassDescription<Vector3>()) {
        StoreRead(L, set, key, index, type, &ScriptManager::GetVector3Arg);
    } else if (type == GetMetaClassDescription<Vector2>()) {
        StoreRead(L, set, key, index, type, &ScriptManager::GetVector2Arg);
    } else if (type == GetMetaClassDescription<Color>()) {
        StoreRead(L, set, key, index, type, &ScriptManager::GetColorArg);
    } else if (type == GetMetaClassDescription<Polar>()) {
        StoreRead(L, set, key, index, type, &ScriptManager::GetPolarArg);
    } else if (ScriptInternal::HasTypeName(type, "TRange<float>")) {
        StoreRead(L, set, key, index, type, &ScriptManager::GetRangeArg);
    } else if (type != nullptr && (type->mFlags & eMetaClassHandle) != 0 && HandleResourceType(type) != nullptr) {
        MetaClassDescription *resource = HandleResourceType(type);
        // A Handle<T> is a HandleBase: the value's copy reads it as one.
        const HandleBase handle =
            ScriptManager::GetResourceHandleArg(L, index, resource, ScriptManager::GetDefaultExtension(resource).c_str());
        StoreValue(set, key, &handle, type);
    } else if (ScriptInternal::HasTypeName(type, "AnimOrChore")) {
        StoreAnimOrChore(L, set, key, index, type);
    } else if (type == GetMetaClassDescription<String>()) {
        Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, index, false);
        String text;
        if (object)
            PerformMetaOperation(object->mpObject, object->mpObjectDescription, nullptr, eMetaOpToString, &text);
        if (text.empty())
            ReportUnsupported(L);
        else
            set->SetKeyValue(key, &text, true);
    } else {
        ReportUnsupported(L);
    }
}

} // namespace

int ScriptManager::PropertySetIndex(lua_State *L) {
    const int top = lua_gettop(L);
    const HeldSet held = SetOfTable(L, 1);
    const String text = KeyText(L, 2);
    if (text.empty())
        return 0;
    if (held.mpSet == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    PushPropertyKeyValue(L, held.mpSet, Symbol(text), true);
    return lua_gettop(L) - top;
}

int ScriptManager::PropertySetNewIndex(lua_State *L) {
    const HeldSet held = SetOfTable(L, 1);
    const String text = KeyText(L, 2);
    if (text.empty() || held.mpSet == nullptr)
        return 0;
    SetPropertyFromLua(L, held.mpSet, Symbol(text), 3);
    return 0;
}

int ScriptManager::PushPropertyKeyValue(lua_State *L, PropertySet *set, const Symbol &key, bool reportMissing) {
    const int top = lua_gettop(L);
    PropertySet::KeyInfo *info = set != nullptr ? set->GetKeyInfo(key, false, true) : nullptr;
    if (info == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    MetaClassDescription *type = info->mValue.GetDescription();
    if (type == nullptr) {
        if (reportMissing)
            ScriptOutput(0) << GetThreadDescription(L) << ":" << "Property Value Key \"" << Symbol::EmptyString()
                            << "\" was not found.\n";
        lua_pushnil(L);
        return 1;
    }
    if (type->mFlags & eMetaClassContainer)
        info->mFlags |= PropertySet::KeyInfo::eKeep; // a script may hold the container now
    PushValue(L, info->mValue.GetData(), type);
    return lua_gettop(L) - top;
}

int ScriptManager::ScriptPushPropertyValue(lua_State *L, const Handle<PropertySet> &handle, const Symbol &key,
                                           bool reportMissing) {
    PropertySet *set = handle.GetObject();
    if (set == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    return PushPropertyKeyValue(L, set, key, reportMissing);
}

void ScriptManager::SetPropertyFromScript(lua_State *L, const Handle<PropertySet> &handle, const Symbol &key, int index) {
    if (PropertySet *set = handle.GetObject())
        SetPropertyFromLua(L, set, key, index);
}

void ScriptManager::SetPropertyFromLua(lua_State *L, PropertySet *set, const Symbol &key, int index) {
    if (set == nullptr)
        return;
    if (!set->ExistKey(key, true)) {
        auto hasCommand = GetScriptHooks().mpHasCommandString;
        if (hasCommand == nullptr || !hasCommand())
            ConsoleOut(0) << "Key \"" << Symbol::EmptyString() << "\" not found in property set\n";
        return;
    }
    if ((set->mPropertyFlags.mFlags & kSetFlagNoScriptMark) == 0)
        set->mPropertyFlags.mFlags |= kSetFlagScriptChanged;
    MetaClassDescription *type = set->GetKeyMetaClassDescription(key);
    const int valueType = lua_type(L, index);
    if (valueType == LUA_TNIL || valueType == LUA_TNONE)
        return;
    if (lua_isnumber(L, index)) {
        const float number = lua_tonumber(L, index);
        if (type == GetMetaClassDescription<float>()) {
            set->SetKeyValue(key, &number, true);
        } else if (type == GetMetaClassDescription<int>()) {
            const int32_t value = TruncateToInt(number);
            set->SetKeyValue(key, &value, true);
        } else if (type == GetMetaClassDescription<String>()) {
            const String text = KeyText(L, index);
            set->SetKeyValue(key, &text, true);
        }
        return;
    }
    switch (valueType) {
    case LUA_TBOOLEAN: {
        const bool value = lua_toboolean(L, index) != 0;
        set->SetKeyValue(key, &value, true);
        return;
    }
    case LUA_TSTRING: {
        if (!set->ExistKey(key, false))
            set->PromoteKeyToLocal(key);
        const String text = KeyText(L, index);
        if (void *storage = set->GetKeyValuePtr(key, false))
            PerformMetaOperation(storage, type, nullptr, eMetaOpFromString, const_cast<String *>(&text));
        set->NotifyKeyChanged(set, key);
        return;
    }
    case LUA_TTABLE: StoreTable(L, set, key, index, type); return;
    default: return; // functions, userdata and threads are not values of keys
    }
}
