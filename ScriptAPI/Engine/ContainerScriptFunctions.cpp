// The container script functions: scripts read and change any reflected container (arrays, sets,
// maps) through its virtual operations, whatever the element type. Positions are 0-based. The
// writers turn a Lua value into an element of the container's element type (ContainerStoreLuaValue
// below): numbers into int (rounded, ties to even) or float, texts into String, tables into
// Vector3 and Color, engine objects as themselves, and a resource's table into a handle of the
// container's handle type. A value that does not convert, a type mismatch and a position outside
// the container are reported on "ScriptError" and change nothing.
#include <iterator>

#include "Core/Containers/ContainerInterface.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/String.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

using script_args::Begin;

// The set's flag telling that scripts changed it, and the flag that keeps it from being set.
constexpr uint32_t kContainerScriptSetChanged = 0x100;
constexpr uint32_t kContainerScriptSetNotSaved = 0x200;

// The container a script table stands for: a container object, or a resource whose type is a
// container (loaded when needed); null otherwise, a resource of another type saying so.
ContainerInterface *ContainerScriptArg(lua_State *L, int index) {
    if (lua_isnoneornil(L, index) || !lua_istable(L, index))
        return nullptr;
    return script_args::ObjectArg<ContainerInterface>(L, index, true);
}

// Marks the owner set as changed by a script (unless it is never saved).
void ContainerScriptMarkOwner(lua_State *L, int index) {
    const Handle<PropertySet> owner = ScriptManager::GetResourceHandleArg<PropertySet>(L, index, "prop");
    HandleObjectInfo *record = owner.GetHandleObjectInfo();
    auto *set = record != nullptr && PropertySet::IsUsable(owner) ? static_cast<PropertySet *>(record->ReachObject()) : nullptr;
    if (set != nullptr && (set->mPropertyFlags.mFlags & kContainerScriptSetNotSaved) == 0)
        set->mPropertyFlags.mFlags |= kContainerScriptSetChanged;
}

// The position argument 2 names: by key text in a keyed container, else the number truncated.
// False when a key matches no element.
bool ContainerScriptPosition(lua_State *L, int index, ContainerInterface *container, int &position) {
    if (lua_type(L, index) == LUA_TSTRING && container->IsKeyed()) {
        const String key = script_args::Text(L, index);
        MetaClassDescription *keyType = container->GetKeyClassDescription();
        const int count = container->GetNumElements();
        for (int i = 0; i < count; ++i) {
            const void *address = container->GetKey(i);
            if (address == nullptr || keyType == nullptr)
                continue;
            if (keyType == GetMetaClassDescription<String>() ? *static_cast<const String *>(address) == key
                                                             : container->GetElementName(i) == key) {
                position = i;
                return true;
            }
        }
        return false;
    }
    position = script_args::TruncatedInt(L, index);
    return true;
}

// Stores the Lua value at `valueIndex` into the container: appended without a position, else at
// the position (which must lie inside the container), under the key text when a key is given.
void ContainerStoreLuaValue(lua_State *L, int containerIndex, int positionIndex, int valueIndex, int keyIndex) {
    ContainerInterface *container = ContainerScriptArg(L, containerIndex);
    if (container == nullptr)
        return;
    String key;
    if (keyIndex > 0 && lua_type(L, keyIndex) == LUA_TSTRING)
        key = script_args::Text(L, keyIndex);
    MetaClassDescription *elementType = container->GetElementClassDescription();
    if (elementType == nullptr)
        return;
    MetaClassDescription *intType = GetMetaClassDescription<int>();
    MetaClassDescription *floatType = GetMetaClassDescription<float>();
    MetaClassDescription *stringType = GetMetaClassDescription<String>();
    MetaClassDescription *vectorType = GetMetaClassDescription<Vector3>();
    MetaClassDescription *colorType = GetMetaClassDescription<Color>();
    Vector3 vector(0.0f, 0.0f, 0.0f);
    Color color(0.0f, 0.0f, 0.0f, 1.0f);
    String text;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    const void *value = nullptr;
    MetaClassDescription *valueType = nullptr;

    const int kind = lua_type(L, valueIndex);
    if (kind == LUA_TNUMBER || (kind == LUA_TSTRING && lua_isnumber(L, valueIndex))) {
        if (elementType == intType) {
            intValue = script_args::RoundedInt(L, valueIndex);
            value = &intValue;
            valueType = intType;
        } else if (elementType == floatType) {
            floatValue = static_cast<float>(lua_tonumber(L, valueIndex));
            value = &floatValue;
            valueType = floatType;
        }
    } else if (kind == LUA_TSTRING) {
        if (elementType == stringType) {
            text = script_args::Text(L, valueIndex);
            value = &text;
            valueType = stringType;
        } else if (elementType == vectorType) {
            ScriptManager::GetVector3Arg(L, valueIndex, vector);
            value = &vector;
            valueType = vectorType;
        } else if (elementType == colorType) {
            ScriptManager::GetColorArg(L, valueIndex, color);
            value = &color;
            valueType = colorType;
        }
    } else if (kind == LUA_TTABLE) {
        Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, valueIndex, true);
        if (object && object->mpObject != nullptr && object->mpObjectDescription != nullptr) {
            value = object->mpObject;
            valueType = object->mpObjectDescription;
        } else if (elementType == vectorType) {
            ScriptManager::GetVector3Arg(L, valueIndex, vector);
            value = &vector;
            valueType = vectorType;
        } else if (elementType == colorType) {
            ScriptManager::GetColorArg(L, valueIndex, color);
            value = &color;
            valueType = colorType;
        }
    }
    if (value == nullptr) {
        script_args::Error() << script_args::Location(L) << ": Can't convert LUA object to type '"
                             << elementType->GetTypeName() << "'\n";
        return;
    }

    // A resource's table stored into a container of handles: a handle of the element type on
    // the resource of that name.
    void *converted = nullptr;
    if (valueType != elementType) {
        if (valueType != GetMetaClassDescription<HandleObjectInfo>() || (elementType->mFlags & eMetaClassHandle) == 0) {
            script_args::Error() << script_args::Location(L) << ": Expected type '" << elementType->GetTypeName()
                                 << "' but received type '" << valueType->GetTypeName() << "'.\n";
            return;
        }
        String name = static_cast<const HandleObjectInfo *>(value)->GetName();
        converted = elementType->New();
        if (converted == nullptr)
            return;
        PerformMetaOperation(converted, elementType, nullptr, eMetaOpFromString, &name);
        value = converted;
        valueType = elementType;
    }
    const void *keyAddress = keyIndex > 0 ? &key : nullptr;
    if (positionIndex <= 0) {
        container->AddElement(container->GetNumElements(), keyAddress, value, valueType);
    } else {
        const int position = script_args::TruncatedInt(L, positionIndex);
        if (position < 0 || position >= container->GetNumElements())
            script_args::Error() << script_args::Location(L) << ": Index " << position << " is out of range!\n";
        else
            container->SetElement(position, keyAddress, value, valueType);
    }
    if (converted != nullptr)
        elementType->Delete(converted);
}

int ContainerGetNumElementsFunction(lua_State *L) {
    Begin(L);
    ContainerInterface *container = ContainerScriptArg(L, 1);
    lua_settop(L, 0);
    lua_pushinteger(L, container != nullptr ? container->GetNumElements() : 0);
    return 1;
}

int ContainerGetElementFunction(lua_State *L) {
    Begin(L);
    ContainerInterface *container = ContainerScriptArg(L, 1);
    int position = -1;
    const bool found = container != nullptr && ContainerScriptPosition(L, 2, container, position);
    lua_settop(L, 0);
    void *element = found && position >= 0 && position < container->GetNumElements() ? container->GetElement(position) : nullptr;
    if (element == nullptr)
        lua_pushnil(L);
    else
        ScriptManager::PushValue(L, element, container->GetElementClassDescription());
    return 1;
}

int ContainerGetElementNameFunction(lua_State *L) {
    Begin(L);
    ContainerInterface *container = ContainerScriptArg(L, 1);
    const int position = script_args::TruncatedInt(L, 2);
    lua_settop(L, 0);
    script_args::PushText(L, container != nullptr ? container->GetElementName(position) : String());
    return 1;
}

int ContainerClearFunction(lua_State *L) {
    Begin(L);
    ContainerInterface *container = ContainerScriptArg(L, 1);
    lua_settop(L, 0);
    if (container != nullptr)
        while (container->GetNumElements() > 0 && container->RemoveElement(0)) {
        }
    return 0;
}

int ContainerInsertElementFunction(lua_State *L) {
    const int argc = Begin(L);
    ContainerStoreLuaValue(L, 1, 0, 2, argc == 3 ? 3 : 0);
    lua_settop(L, 0);
    return 0;
}

int ContainerRemoveElementFunction(lua_State *L) {
    const int argc = Begin(L);
    if (argc == 3)
        ContainerScriptMarkOwner(L, 3);
    ContainerInterface *container = ContainerScriptArg(L, 1);
    int position = -1;
    if (container != nullptr && ContainerScriptPosition(L, 2, container, position) && position >= 0 &&
        position < container->GetNumElements())
        container->RemoveElement(position);
    lua_settop(L, 0);
    return 0;
}

int ContainerSetElementFunction(lua_State *L) {
    const int argc = Begin(L);
    if (argc == 4)
        ContainerScriptMarkOwner(L, 4);
    ContainerInterface *container = ContainerScriptArg(L, 1);
    if (container == nullptr) {
        lua_settop(L, 0);
        return 0;
    }
    if (lua_type(L, 2) == LUA_TSTRING && container->IsKeyed()) {
        ContainerStoreLuaValue(L, 1, 0, 3, 2);
    } else {
        // A number, or a text in a container without keys (read as a number): the position form.
        ContainerStoreLuaValue(L, 1, 2, 3, 0);
    }
    lua_settop(L, 0);
    return 0;
}

const ScriptFunctionRecord kContainerFunctions[] = {
    {"ContainerGetNumElements", &ContainerGetNumElementsFunction},
    {"ContainerGetElement", &ContainerGetElementFunction},
    {"ContainerGetElementName", &ContainerGetElementNameFunction},
    {"ContainerClear", &ContainerClearFunction},
    {"ContainerInsertElement", &ContainerInsertElementFunction},
    {"ContainerRemoveElement", &ContainerRemoveElementFunction},
    {"ContainerSetElement", &ContainerSetElementFunction},
};

} // namespace

const ScriptFunctionList &GetContainerScriptFunctions() {
    static const ScriptFunctionList sList = {kContainerFunctions, static_cast<int32_t>(std::size(kContainerFunctions))};
    return sList;
}
