// Property sets in scripts: a property set's resource table (and an agent's "mProps") reads and
// writes the keys of the set through "PropertySetMetaTable"; a field name is the key's Symbol.
// Writes convert the script value to the key's type; keys are never created from scripts.
// Invariants: the table's object is read raw, so a table that outlived its object reads nil
// (with the object reader's message) instead of entering "__index" again; a number stored in
// an int key is truncated as the original platform's float-to-int conversion does, so huge,
// negative and NaN values give a defined int; the set is held for the duration of one call.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Core/Console.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaOperations.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/Lua/LuaObject.h"
#include "Script/Lua/LuaString.h"
#include "Script/Lua/LuaTable.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptInternal.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

namespace {

// The set's flag telling that scripts changed it, and the two flags that keep it from being set.
constexpr uint32_t kSetFlagScriptChanged = 0x100;
constexpr uint32_t kSetFlagNoScriptMark = 0x200 | PropertySet::eRuntime;

void MarkChangedByScript(PropertySet *set) {
    if ((set->mPropertyFlags.mFlags & kSetFlagNoScriptMark) == 0)
        set->mPropertyFlags.mFlags |= kSetFlagScriptChanged;
}

// The set a property-set table stands for, held (its record counted) while the call runs; the
// set is loaded when its record asks for it.
struct HeldSet {
    Ptr<HandleObjectInfo> mRecord;
    PropertySet *mpSet = nullptr;
};

// Whether the address is a live script object, answered without the pool's search for the
// address last found live while no script object has been destroyed since. Hot path of every
// key read and write from a script.
bool IsKnownLiveObject(ScriptObject *object) {
    static ScriptObject *sLastLive = nullptr;
    static uint64_t sDestroyedThen = 0;
    if (object == sLastLive && sDestroyedThen == ScriptInternal::sDestroyedObjects && object != nullptr)
        return true;
    if (!ScriptObject::IsLiveObject(object))
        return false;
    sLastLive = object;
    sDestroyedThen = ScriptInternal::sDestroyedObjects;
    return true;
}

// The script object of a table read the quick way, for the usual case only: the table's object
// field holds a pointer-sized userdata without a metatable that names a live object. Null for
// anything else, which the full reader then reads again with its messages. Hot path of every
// key read and write from a script.
ScriptObject *QuickScriptObject(LuaTable *table) {
    LuaString *key = ScriptInternal::Data().mpKeyStrings[ScriptManager::eKeyScriptObject];
    if (key == nullptr)
        return nullptr;
    const LuaValue *field = LuaTableGetString(table, key);
    if (!field->IsUserdata())
        return nullptr;
    LuaUserdata *data = field->Userdata();
    if (data->metatable != nullptr || data->len != sizeof(ScriptObject *))
        return nullptr; // a released object's table, or a userdata of another kind: the full reader decides
    ScriptObject *object = *static_cast<ScriptObject **>(LuaUserdataBlock(data));
    return IsKnownLiveObject(object) ? object : nullptr;
}

ScriptObject *QuickScriptObjectArg(lua_State *L, int index) {
    if (lua_type(L, index) != LUA_TTABLE)
        return nullptr;
    return QuickScriptObject(static_cast<LuaTable *>(const_cast<void *>(lua_topointer(L, index))));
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

// The set a property set's script object stands for when its record holds it now (nothing is
// loaded: null otherwise), stamping the record's use as reaching it does. The object remembers
// the set; the memory is trusted while the key generation is the one it was made in (no set was
// destroyed or read since) and the record still holds that set. Hot path of every quick key
// read and write.
PropertySet *HeldSetOf(ScriptObject *object) {
    HandleObjectInfo *record;
    if (object->mCachedSetGeneration == PropertySet::GetKeyGeneration()) {
        // Only an object bound to a record is ever given a set (binding drops it).
        record = static_cast<HandleObjectInfo *>(object->mpObject);
        if (record->mpObject != object->mpCachedSet)
            return nullptr;
    } else {
        record = ScriptInternal::RecordOf(object);
        if (record == nullptr || record->GetType() != GetMetaClassDescription<PropertySet>() || record->mpObject == nullptr)
            return nullptr;
        object->mpCachedSet = static_cast<PropertySet *>(record->mpObject);
        object->mCachedSetGeneration = PropertySet::GetKeyGeneration();
    }
    record->mLastUsedFrame = ResourceAppHooks::Get().GetFrameIndex();
    return object->mpCachedSet;
}

// The Symbols of the key strings scripts use, kept with the strings: a string's host slot
// numbers its text's hash in this table, so a string is hashed once however often it names a
// key. A slot stands for one hash for the life of the process (strings of the same hash share
// it), so a slot found on a string always holds that string's hash. Past kMaxSlots hashes a new
// one is not kept and its strings are hashed at every use. Hot path of every key read and write.
class KeySymbols {
public:
    Symbol Of(LuaString *text) {
        if (text->hostslot != 0)
            return Symbol(mHashes[text->hostslot]);
        const uint64_t hash = Symbol::HashBytes(0, LuaStringText(text), text->len);
        text->hostslot = SlotOf(hash);
        return Symbol(hash);
    }

private:
    static constexpr size_t kMaxSlots = size_t(1) << 16;
    static size_t Probe(uint64_t hash, size_t mask) { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> 32) & mask; }
    // The slot of the hash (made when missing), 0 when the table is full.
    uint32_t SlotOf(uint64_t hash) {
        if (2 * mHashes.size() > mIndex.size()) {
            if (mHashes.size() > kMaxSlots)
                return FindSlot(hash);
            GrowIndex();
        }
        const size_t mask = mIndex.size() - 1;
        size_t at = Probe(hash, mask);
        for (; mIndex[at] != 0; at = (at + 1) & mask)
            if (mHashes[mIndex[at]] == hash)
                return mIndex[at];
        mIndex[at] = static_cast<uint32_t>(mHashes.size());
        mHashes.push_back(hash);
        return mIndex[at];
    }
    uint32_t FindSlot(uint64_t hash) const {
        const size_t mask = mIndex.size() - 1;
        for (size_t at = Probe(hash, mask); mIndex[at] != 0; at = (at + 1) & mask)
            if (mHashes[mIndex[at]] == hash)
                return mIndex[at];
        return 0;
    }
    // Doubles the index (at most half full, so every probe ends at an empty place).
    void GrowIndex() {
        mIndex.assign(mIndex.empty() ? 64 : 2 * mIndex.size(), 0);
        const size_t mask = mIndex.size() - 1;
        for (uint32_t slot = 1; slot < mHashes.size(); ++slot) {
            size_t at = Probe(mHashes[slot], mask);
            while (mIndex[at] != 0)
                at = (at + 1) & mask;
            mIndex[at] = slot;
        }
    }
    std::vector<uint64_t, StdAllocator<uint64_t>> mHashes{0}; // slot 0 stands for none
    std::vector<uint32_t, StdAllocator<uint32_t>> mIndex;     // slots by hash, 0 for an empty place
};

KeySymbols &GetKeySymbols() {
    static KeySymbols *sSymbols = new KeySymbols();
    return *sSymbols;
}

// The key argument of a metamethod: its text (a string, or a number as text) hashed; false for
// an empty text or any other value.
bool KeySymbolArg(lua_State *L, int index, Symbol &key) {
    size_t length = 0;
    if (lua_tolstring(L, index, &length) == nullptr || length == 0)
        return false;
    key = GetKeySymbols().Of(LuaStringAt(L, index)); // lua_tolstring left a string there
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

// What a script number or boolean stores into a key holding `type`, as SetPropertyFromLua
// writes it: a number into a float key as it is, into an int key truncated; a boolean as a bool
// whatever the key held. False for a number and a key of any other type.
struct ScalarWrite {
    union {
        float mFloat;
        int32_t mInt;
        bool mBool;
    };
    MetaClassDescription *mpType = nullptr;
    const void *Data() const { return &mFloat; }
};
bool NumberWrite(MetaClassDescription *type, float number, ScalarWrite &write) {
    if (type == GetMetaClassDescription<float>()) {
        write.mFloat = number;
    } else if (type == GetMetaClassDescription<int>()) {
        write.mInt = TruncateToInt(number);
    } else {
        return false;
    }
    write.mpType = type;
    return true;
}
void BooleanWrite(bool value, ScalarWrite &write) {
    write.mBool = value;
    write.mpType = GetMetaClassDescription<bool>();
}

// The script value PushValue makes of a float, int or bool key's value (outside string-result
// mode); false for a value of any other type.
bool ScalarRead(MetaClassDescription *type, const void *data, LuaValue &value) {
    if (type == GetMetaClassDescription<float>()) {
        value.SetNumber(*static_cast<const float *>(data));
    } else if (type == GetMetaClassDescription<int>()) {
        value.SetNumber(LuaIntegerToNumber(*static_cast<const int *>(data)));
    } else if (type == GetMetaClassDescription<bool>()) {
        unsigned char byte = 0;
        std::memcpy(&byte, data, 1);
        value.SetBoolean(byte);
    } else {
        return false;
    }
    return true;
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

// The quick forms of PropertySetIndex and PropertySetNewIndex: the same reads and writes, for a
// table whose object reads the quick way, a set its record holds now and a non-empty key, and
// for a write a number or boolean into a key the set holds itself. The metamethods do the rest.
bool ScriptInternal::ReadPropertySetField(lua_State *, LuaTable *table, LuaString *key, LuaValue *value) {
    if (key->len == 0 || ScriptManager::IsStringResultMode())
        return false;
    ScriptObject *object = QuickScriptObject(table);
    PropertySet *set = object != nullptr ? HeldSetOf(object) : nullptr;
    if (set == nullptr)
        return false;
    PropertySet::KeyInfo *info = set->GetKeyInfo(GetKeySymbols().Of(key), false, true);
    if (info == nullptr) {
        value->SetNil();
        return true;
    }
    return ScalarRead(info->mValue.GetDescription(), info->mValue.GetData(), *value);
}

bool ScriptInternal::WritePropertySetField(lua_State *, LuaTable *table, LuaString *key, LuaValue *value) {
    if (key->len == 0 || !(value->IsNumber() || value->IsBoolean()))
        return false;
    ScriptObject *object = QuickScriptObject(table);
    PropertySet *set = object != nullptr ? HeldSetOf(object) : nullptr;
    if (set == nullptr)
        return false;
    PropertySet::KeyInfo *own = set->mKeyMap.Find(GetKeySymbols().Of(key));
    if (own == nullptr)
        return false; // an inherited key becomes the set's own, a missing one is reported
    // The first change of a set the cache may unload is reported as it is marked to stay.
    const HandleObjectInfo *record = set->GetOwnRecord();
    if (record != nullptr && record->IsCached() && !record->IsNonPurgeable())
        return false;
    ScalarWrite write;
    if (value->IsBoolean())
        BooleanWrite(!value->IsFalse(), write);
    else if (!NumberWrite(own->mValue.GetDescription(), value->Number(), write))
        return false;
    MarkChangedByScript(set);
    own->SetValue(set, write.Data(), write.mpType);
    return true;
}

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
    MarkChangedByScript(set);
    MetaClassDescription *type = found->mValue.GetDescription();
    const int valueType = lua_type(L, index);
    if (valueType == LUA_TNIL || valueType == LUA_TNONE)
        return;
    ScalarWrite write;
    if (lua_isnumber(L, index)) {
        if (NumberWrite(type, lua_tonumber(L, index), write)) {
            StoreValue(set, key, write.Data(), write.mpType);
        } else if (type == GetMetaClassDescription<String>()) {
            const String text = KeyText(L, index);
            set->SetKeyValue(key, &text, true);
        }
        return;
    }
    switch (valueType) {
    case LUA_TBOOLEAN: {
        BooleanWrite(lua_toboolean(L, index) != 0, write);
        StoreValue(set, key, write.Data(), write.mpType);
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
