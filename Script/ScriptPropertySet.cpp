// Property sets in scripts: a property set's resource table (and an agent's "mProps") reads and
// writes the keys of the set through "PropertySetMetaTable"; a field name is the key's Symbol.
// Writes convert the script value to the key's type; keys are never created from scripts.
// Invariants: the table's object is read raw, so a table that outlived its object reads nil
// (with the object reader's message) instead of entering "__index" again; a number stored in
// an int key is truncated as the original platform's float-to-int conversion does, so huge,
// negative and NaN values give a defined int; the set is held for the duration of one call.
#include <cmath>
#include <cstdint>
#include <cstring>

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

// The script object of the table at `index` (> 0) read the quick way, for the usual case only:
// the table's object field holds a pointer-sized userdata without a metatable that names a live
// object. Null for anything else, which the full reader then reads again with its messages.
// Hot path of every key read and write from a script.
ScriptObject *QuickScriptObjectArg(lua_State *L, int index) {
    if (lua_type(L, index) != LUA_TTABLE)
        return nullptr;
    ScriptManager::PushScriptObjectKey(L);
    lua_rawget(L, index);
    ScriptObject *object = nullptr;
    if (lua_type(L, -1) == LUA_TUSERDATA && lua_objlen(L, -1) == sizeof(ScriptObject *)) {
        if (lua_getmetatable(L, -1))
            lua_pop(L, 1); // a released object's table: the full reader decides
        else
            object = *static_cast<ScriptObject **>(lua_touserdata(L, -1));
    }
    lua_pop(L, 1);
    return ScriptObject::IsLiveObject(object) ? object : nullptr;
}

HeldSet SetOfTable(lua_State *L, int index) {
    HeldSet held;
    ScriptObject *quick = QuickScriptObjectArg(L, index);
    Ptr<ScriptObject> object = quick != nullptr ? Ptr<ScriptObject>(quick) : ScriptManager::GetScriptObjectArg(L, index, false);
    HandleObjectInfo *record = ScriptInternal::RecordOf(object.get());
    if (record == nullptr || record->GetType() != GetMetaClassDescription<PropertySet>())
        return held;
    held.mRecord = record;
    held.mpSet = static_cast<PropertySet *>(record->ReachObject());
    return held;
}

// The Symbols of key texts, remembered by the address of the script's string: scripts name the
// same few keys again and again, and comparing a short text costs less than hashing it. A slot
// answers only for the very bytes it was made from, so a string freed and another made at its
// address is hashed afresh. Hot path of every key read and write from a script.
class KeySymbols {
public:
    Symbol Of(const char *text, size_t length) {
        if (length > kMaxLength)
            return Symbol(Symbol::HashBytes(0, text, length));
        Slot &slot = mSlots[(reinterpret_cast<uintptr_t>(text) >> 4) & (kSlots - 1)];
        if (slot.mpText != text || slot.mLength != length || !SameBytes(slot.mBytes, text, length)) {
            slot.mpText = text;
            slot.mLength = static_cast<uint32_t>(length);
            std::memcpy(slot.mBytes, text, length);
            slot.mCrc = Symbol::HashBytes(0, text, length);
        }
        return Symbol(slot.mCrc);
    }

private:
    // Key names are short: a plain loop beats a call to memcmp.
    static bool SameBytes(const char *a, const char *b, size_t length) {
        for (size_t i = 0; i < length; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }
    static constexpr size_t kSlots = 256, kMaxLength = 40;
    struct Slot {
        const char *mpText = nullptr;
        uint32_t mLength = 0;
        uint64_t mCrc = 0;
        char mBytes[kMaxLength];
    };
    Slot mSlots[kSlots];
};

KeySymbols &GetKeySymbols() {
    static KeySymbols *sSymbols = new KeySymbols();
    return *sSymbols;
}

// The key argument of a metamethod: its text (a string, or a number as text) hashed; false for
// an empty text or any other value.
bool KeySymbolArg(lua_State *L, int index, Symbol &key) {
    size_t length = 0;
    const char *text = lua_tolstring(L, index, &length);
    if (text == nullptr || length == 0)
        return false;
    key = GetKeySymbols().Of(text, length);
    return true;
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
    Symbol key;
    if (!KeySymbolArg(L, 2, key))
        return 0;
    if (held.mpSet == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    PushPropertyKeyValue(L, held.mpSet, key, true);
    return lua_gettop(L) - top;
}

int ScriptManager::PropertySetNewIndex(lua_State *L) {
    const HeldSet held = SetOfTable(L, 1);
    Symbol key;
    if (!KeySymbolArg(L, 2, key) || held.mpSet == nullptr)
        return 0;
    SetPropertyFromLua(L, held.mpSet, key, 3);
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
    // One search answers both whether the key exists and its type.
    const PropertySet::KeyInfo *found = set->GetKeyInfo(key, false, true);
    if (found == nullptr) {
        auto hasCommand = GetScriptHooks().mpHasCommandString;
        if (hasCommand == nullptr || !hasCommand())
            ConsoleOut(0) << "Key \"" << Symbol::EmptyString() << "\" not found in property set\n";
        return;
    }
    if ((set->mPropertyFlags.mFlags & kSetFlagNoScriptMark) == 0)
        set->mPropertyFlags.mFlags |= kSetFlagScriptChanged;
    MetaClassDescription *type = found->mValue.GetDescription();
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
