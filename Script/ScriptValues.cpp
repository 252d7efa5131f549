// Values between the engine and scripts: the argument readers with their fixed messages, the
// value-table pushers, the generic PushValue over type descriptions, Symbol values as tables
// and their equality.
// Invariants: a reader leaves the stack as it found it and its output unchanged when it rejects
// the argument; a table pusher pushes exactly one value (its text form in string-result mode),
// except the Vector2 and range pushers, which push nothing in that mode.
#include <cstdio>
#include <cstring>

#include "Core/Containers/ContainerInterface.h"
#include "Core/Math/Color.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaOperations.h"
#include "Platform/CRT/WinCRT.h"
#include "Script/ScriptInternal.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

namespace {

// Class flag of types whose value is a String.
constexpr uint32_t kClassFlagStringValue = 0x200;

int AbsoluteIndex(lua_State *L, int index) {
    return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

// One float field of the table at `table` (an ordinary read: metamethods apply); 0 when it is
// missing or not a number.
float ReadField(lua_State *L, int table, ScriptManager::Key key) {
    ScriptManager::PushKey(L, key);
    lua_gettable(L, table);
    const float value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

template <size_t N> void ReadFields(lua_State *L, int index, const ScriptManager::Key (&keys)[N], float *const (&out)[N]) {
    const int table = AbsoluteIndex(L, index);
    lua_checkstack(L, 3);
    for (size_t i = 0; i < N; ++i)
        *out[i] = ReadField(L, table, keys[i]);
}

template <size_t N> int PushFields(lua_State *L, const ScriptManager::Key (&keys)[N], const float (&values)[N]) {
    lua_checkstack(L, 4);
    // Sized for its fields at once: growing one key at a time would rehash and reallocate the
    // table twice for three fields (these tables are made on every call that answers a vector).
    lua_createtable(L, 0, static_cast<int>(N));
    for (size_t i = 0; i < N; ++i) {
        ScriptManager::PushKey(L, keys[i]);
        lua_pushnumber(L, values[i]);
        lua_rawset(L, -3);
    }
    return lua_gettop(L);
}

// The text form of a value (its type's operation 23; empty without one), pushed as a string.
int PushTextForm(lua_State *L, const void *value, MetaClassDescription *type) {
    String text;
    PerformMetaOperation(const_cast<void *>(value), type, nullptr, eMetaOpToString, &text);
    lua_pushlstring(L, text.data(), text.size());
    return lua_gettop(L);
}

// Parses a string or number argument into a value with its type's operation 10; a text that
// does not parse leaves the value as it was.
void ParseTextArg(lua_State *L, int index, void *value, MetaClassDescription *type) {
    size_t length = 0;
    const char *text = lua_tolstring(L, index, &length);
    const String source = text != nullptr ? String(text, length) : String();
    PerformMetaOperation(value, type, nullptr, eMetaOpFromString, const_cast<String *>(&source));
}

// A value-table argument: the fields of a table; a string or number is parsed as the value's
// text when the type has one (`textType`); anything else gets the reader's message and leaves
// the output as it was.
template <size_t N>
void ReadValueArg(lua_State *L, int index, const char *message, const ScriptManager::Key (&keys)[N],
                  float *const (&out)[N], void *textValue = nullptr, MetaClassDescription *textType = nullptr) {
    if (textType != nullptr && lua_isstring(L, index)) {
        ParseTextArg(L, index, textValue, textType);
        return;
    }
    if (!lua_istable(L, index)) {
        ScriptInternal::ReportScriptError(L, message);
        return;
    }
    ReadFields(L, index, keys, out);
}

// Pushes the table of a script object and hands it to Lua at once (Symbol and container values:
// every push makes a table of its own).
void PushReleased(lua_State *L, const Ptr<ScriptObject> &object) {
    if (!object) {
        lua_pushnil(L);
        return;
    }
    object->PushTable(L, false);
    object->ReleaseToLua(L, true);
}

} // namespace

// ---- Engine objects as arguments -----------------------------------------------------------------

ScriptObject *ScriptInternal::ReadObjectUserdata(lua_State *L, int index, bool &isUserdata) {
    isUserdata = lua_isuserdata(L, index) != 0;
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(ScriptObject *))
        return nullptr;
    if (lua_getmetatable(L, index)) {
        // Ours carry no metatable, or the collector's once released (an io file does not).
        ScriptManager::PushMetaTable(L, ScriptManager::eMetaTableGarbageCollected);
        const bool collectors = lua_rawequal(L, -1, -2) != 0;
        lua_pop(L, 2);
        if (!collectors)
            return nullptr;
    }
    ScriptObject *object = *static_cast<ScriptObject **>(lua_touserdata(L, index));
    return ScriptObject::IsLiveObject(object) ? object : nullptr;
}

Ptr<ScriptObject> ScriptManager::GetScriptObjectArg(lua_State *L, int index, bool quiet) {
    const int type = lua_type(L, index);
    if (type == LUA_TNIL)
        return nullptr;
    char message[96];
    if (type != LUA_TTABLE) {
        std::snprintf(message, sizeof message, ": Parameter at index %d is not a valid K7 object! (no table)\n", index);
        ScriptInternal::ReportScriptError(L, message);
        return nullptr;
    }
    const int table = AbsoluteIndex(L, index);
    lua_checkstack(L, 3);
    PushScriptObjectKey(L);
    // A raw read: a property-set table that outlived its object would run "__index" again.
    lua_rawget(L, table);
    bool isUserdata = false;
    ScriptObject *object = ScriptInternal::ReadObjectUserdata(L, -1, isUserdata);
    const bool isNil = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (object != nullptr)
        return Ptr<ScriptObject>(object);
    // A userdata that is not a live object of ours (a script's own, or one whose object is
    // gone) stands for no script object.
    if (isNil || isUserdata) {
        if (!quiet) {
            std::snprintf(message, sizeof message,
                          ": Parameter at index %d is not a valid K7 object! (no script object)\n", index);
            ScriptInternal::ReportScriptError(L, message);
        }
        return nullptr;
    }
    std::snprintf(message, sizeof message,
                  ": Parameter at index %d is not a valid K7 object! (script object not userdata)\n", index);
    ScriptInternal::ReportScriptError(L, message);
    return nullptr;
}

// ---- Readers --------------------------------------------------------------------------------------

void ScriptManager::GetColorArg(lua_State *L, int index, Color &out) {
    ReadValueArg(L, index, " Color parameter is not a lua table!\n", {eKeyR, eKeyG, eKeyB, eKeyA},
                 {&out.r, &out.g, &out.b, &out.a});
}

void ScriptManager::GetVector2Arg(lua_State *L, int index, Vector2 &out) {
    ReadValueArg(L, index, " Vector2 parameter is not a lua table!\n", {eKeyX, eKeyY}, {&out.x, &out.y});
}

void ScriptManager::GetVector3Arg(lua_State *L, int index, Vector3 &out) {
    ReadValueArg(L, index, " Vector3 parameter is not a string or lua table!\n", {eKeyX, eKeyY, eKeyZ},
                 {&out.x, &out.y, &out.z}, &out, GetMetaClassDescription<Vector3>());
}

void ScriptManager::GetQuaternionArg(lua_State *L, int index, Quaternion &out) {
    ReadValueArg(L, index, " Quaternion parameter is not a string or lua table!\n", {eKeyX, eKeyY, eKeyZ, eKeyW},
                 {&out.x, &out.y, &out.z, &out.w}, &out, GetMetaClassDescription<Quaternion>());
}

void ScriptManager::GetPolarArg(lua_State *L, int index, Polar &out) {
    ReadValueArg(L, index, " Polar parameter is not a lua table!\n", {eKeyR, eKeyYaw, eKeyPitch},
                 {&out.mR, &out.mTheta, &out.mPhi});
}

void ScriptManager::GetRangeArg(lua_State *L, int index, TRange<float> &out) {
    ReadValueArg(L, index, " Range parameter is not a lua table!\n", {eKeyMin, eKeyMax}, {&out.min, &out.max});
}

Symbol ScriptManager::GetSymbolArg(lua_State *L, int index) {
    if (lua_isstring(L, index)) {
        // Hashed straight from the script's text: no object is made.
        size_t length = 0;
        const char *text = lua_tolstring(L, index, &length);
        return Symbol(Symbol::HashBytes(0, text, length));
    }
    Ptr<ScriptObject> object = GetScriptObjectArg(L, index, false);
    if (object && object->mType == ScriptObject::eTypeSymbol)
        return object->mSymbol;
    ScriptInternal::ReportScriptError(L, ":Invalid Symbol\n");
    return Symbol();
}

void ScriptManager::GetDlgObjIDOrNameArg(lua_State *L, int index, uint64_t &id, Symbol &name) {
    static const char kPrefix[] = "dlg_id: ";
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;
    size_t length = 0;
    const char *bytes = lua_isstring(L, index) ? lua_tolstring(L, index, &length) : nullptr;
    String text = bytes != nullptr ? String(bytes, length) : String();
    if (text.compare(0, kPrefixLength, kPrefix) != 0) {
        name = Symbol(text);
        return;
    }
    for (size_t at = text.find(kPrefix); at != String::npos; at = text.find(kPrefix))
        text.erase(at, kPrefixLength);
    const char *at = text.c_str();
    while (*at == ' ' || (*at >= '\t' && *at <= '\r'))
        ++at;
    uint64_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        const uint64_t digit = uint64_t(*at - '0');
        // Too many digits saturate, as the platform's unsigned 64-bit reader does.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    id = value;
}

// ---- Pushers --------------------------------------------------------------------------------------

bool ScriptManager::IsStringResultMode() { return ScriptInternal::Data().mbStringResultMode; }

void ScriptManager::SetStringResultMode(bool on) { ScriptInternal::Data().mbStringResultMode = on; }

int ScriptManager::PushColor(lua_State *L, const Color &value) {
    if (IsStringResultMode())
        return PushTextForm(L, &value, GetMetaClassDescription<Color>());
    return PushFields(L, {eKeyR, eKeyG, eKeyB, eKeyA}, {value.r, value.g, value.b, value.a});
}

int ScriptManager::PushVector3(lua_State *L, const Vector3 &value) {
    if (IsStringResultMode())
        return PushTextForm(L, &value, GetMetaClassDescription<Vector3>());
    return PushFields(L, {eKeyX, eKeyY, eKeyZ}, {value.x, value.y, value.z});
}

int ScriptManager::PushQuaternion(lua_State *L, const Quaternion &value) {
    if (IsStringResultMode())
        return PushTextForm(L, &value, GetMetaClassDescription<Quaternion>());
    return PushFields(L, {eKeyX, eKeyY, eKeyZ, eKeyW}, {value.x, value.y, value.z, value.w});
}

int ScriptManager::PushPolar(lua_State *L, const Polar &value) {
    if (IsStringResultMode())
        return PushTextForm(L, &value, GetMetaClassDescription<Polar>());
    return PushFields(L, {eKeyR, eKeyYaw, eKeyPitch}, {value.mR, value.mTheta, value.mPhi});
}

void ScriptManager::PushSymbol(lua_State *L, const Symbol *symbol) { PushValue(L, symbol, GetMetaClassDescription<Symbol>()); }

Ptr<ScriptObject> ScriptManager::GetContainerScriptObject(void *object, MetaClassDescription *type) {
    if (object == nullptr || type == nullptr)
        return nullptr;
    MetaClassDescription *base = GetMetaClassDescription<ContainerInterface>();
    void *container = type == base ? object : type->CastToBase(object, base);
    return GetScriptObject(container, base);
}

void ScriptManager::PushValue(lua_State *L, const void *value, MetaClassDescription *type) {
    lua_checkstack(L, 4);
    if (value == nullptr || type == nullptr) {
        lua_pushnil(L);
        return;
    }
    const bool text = IsStringResultMode();
    if (type == GetMetaClassDescription<int>()) {
        const int v = *static_cast<const int *>(value);
        if (text)
            lua_pushstring(L, WinCRT::FormatString("%d", v).c_str());
        else
            lua_pushinteger(L, v);
    } else if (type == GetMetaClassDescription<float>()) {
        const float v = *static_cast<const float *>(value);
        if (text)
            lua_pushstring(L, WinCRT::FormatString("%f", double(v)).c_str());
        else
            lua_pushnumber(L, v);
    } else if (type == GetMetaClassDescription<bool>()) {
        unsigned char byte = 0;
        std::memcpy(&byte, value, 1);
        if (text)
            lua_pushstring(L, byte == 1 ? "true" : "false");
        else
            lua_pushboolean(L, byte);
    } else if (type == GetMetaClassDescription<String>()) {
        const String &v = *static_cast<const String *>(value);
        lua_pushlstring(L, v.data(), v.size());
    } else if (ScriptInternal::HasTypeName(type, "LanguageResProxy")) {
        PushTextForm(L, value, type);
    } else if (type == GetMetaClassDescription<Vector3>()) {
        PushVector3(L, *static_cast<const Vector3 *>(value));
    } else if (type == GetMetaClassDescription<Color>()) {
        PushColor(L, *static_cast<const Color *>(value));
    } else if (type == GetMetaClassDescription<Polar>()) {
        PushPolar(L, *static_cast<const Polar *>(value));
    } else if (type == GetMetaClassDescription<Vector2>()) {
        PushVector2(L, *static_cast<const Vector2 *>(value));
    } else if (ScriptInternal::HasTypeName(type, "TRange<float>")) {
        PushRange(L, *static_cast<const TRange<float> *>(value));
    } else if (ScriptInternal::PushResourceValue(L, value, type)) {
        // a handle or an animation-or-chore value: its resource's table, or nil
    } else if (type == GetMetaClassDescription<Symbol>()) {
        Ptr<ScriptObject> symbol(new (std::nothrow) ScriptObject());
        if (symbol)
            symbol->SetSymbol(*static_cast<const Symbol *>(value));
        PushReleased(L, symbol);
    } else if (type->mFlags & eMetaClassContainer) {
        PushReleased(L, GetContainerScriptObject(const_cast<void *>(value), type));
    } else if (type->mFlags & kClassFlagStringValue) {
        const String &v = *static_cast<const String *>(value);
        lua_pushlstring(L, v.data(), v.size());
    } else {
        Ptr<ScriptObject> object = GetScriptObject(const_cast<void *>(value), type);
        if (object)
            object->PushTable(L, false);
        else
            lua_pushnil(L);
    }
}

// ---- Symbol equality ------------------------------------------------------------------------------

int ScriptManager::SymbolEquals(lua_State *L) {
    const int top = lua_gettop(L);
    if (top < 2) {
        lua_settop(L, 0);
        lua_pushboolean(L, 0);
        return 1;
    }
    const Symbol first = GetSymbolArg(L, top - 1);
    Symbol second;
    if (lua_istable(L, top)) {
        // Two Symbol tables compare their stored Symbols (read as text, every second table
        // would be the empty Symbol); any other table counts as the empty text.
        lua_checkstack(L, 2);
        PushScriptObjectKey(L);
        lua_rawget(L, top);
        bool isUserdata = false;
        ScriptObject *object = ScriptInternal::ReadObjectUserdata(L, -1, isUserdata);
        lua_pop(L, 1);
        if (object != nullptr && object->mType == ScriptObject::eTypeSymbol)
            second = object->mSymbol;
    } else if (lua_isstring(L, top)) {
        size_t length = 0;
        const char *text = lua_tolstring(L, top, &length);
        second = Symbol(Symbol::HashBytes(0, text, length));
    }
    lua_settop(L, top - 2);
    lua_pushboolean(L, first == second);
    return 1;
}
