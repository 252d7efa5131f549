// Resources in scripts: a resource reaches a script as the table of its record's script object
// and comes back as a name or as that table; handle values and animation-or-chore values push
// their resource's table; property-set records give their tables the property-set metatable,
// and an agent's table carries its property set as "mProps".
// Invariant: a name always yields a handle of the cache (the record is made on request, so a
// missing file shows only when the object is needed); a table yields a record only when it
// stands for one of the asked type.
#include "Core/Reflection/MetaClassDescription.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptInternal.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"

namespace {

bool IsRecordDescription(const MetaClassDescription *type) { return type != nullptr && type == GetMetaClassDescription<HandleObjectInfo>(); }

using ScriptInternal::HasTypeName;
using ScriptInternal::RecordOf;

// The resource a handle's record can give now: the loaded object, or one loaded on request
// (the record's last use is stamped first); null otherwise.
void *ReachResource(HandleObjectInfo *record) { return record != nullptr ? record->ReachObject() : nullptr; }

MetaClassDescription *SceneDescription() { return MetaClassDescription::FindByHash(Symbol("Scene")); }

// The record behind a script-object argument (messages as the object reader writes them).
HandleObjectInfo *RecordArg(lua_State *L, int index) {
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, index, false);
    return RecordOf(object.get());
}

String TextArg(lua_State *L, int index) {
    size_t length = 0;
    const char *text = lua_tolstring(L, index, &length);
    return text != nullptr ? String(text, length) : String();
}

} // namespace

// ---- Records and their script objects ----------------------------------------------------------

bool ScriptInternal::HasTypeName(const MetaClassDescription *type, const char *cleanName) {
    return type != nullptr && type->mHash == Symbol(cleanName).GetCRC();
}

HandleObjectInfo *ScriptInternal::RecordOf(const ScriptObject *object) {
    return object != nullptr && IsRecordDescription(object->mpObjectDescription)
               ? static_cast<HandleObjectInfo *>(object->mpObject)
               : nullptr;
}

HandleBase *ScriptInternal::FindHandleMember(const void *value, MetaClassDescription *type, const char *name) {
    MetaMemberDescription *member = type != nullptr ? type->GetMemberDescription(name) : nullptr;
    if (member == nullptr)
        return nullptr;
    MetaClassDescription *memberType = member->GetMemberType();
    if (memberType == nullptr || (memberType->mFlags & eMetaClassHandle) == 0)
        return nullptr;
    return reinterpret_cast<HandleBase *>(static_cast<char *>(const_cast<void *>(value)) + member->mOffset);
}

bool ScriptInternal::GetResourceTypeName(void *object, MetaClassDescription *type, String &name) {
    if (!IsRecordDescription(type) || object == nullptr)
        return false;
    MetaClassDescription *resourceType = static_cast<HandleObjectInfo *>(object)->mpObjectDescription;
    name = resourceType != nullptr ? resourceType->GetTypeName() : String();
    return true;
}

void ScriptInternal::DecorateTable(lua_State *M, ScriptObject *object) {
    const ScriptHooks &hooks = GetScriptHooks();
    const bool agent = object->mpObject != nullptr && hooks.mpGetAgentDescription != nullptr &&
                       object->mpObjectDescription == hooks.mpGetAgentDescription();
    if (agent) {
        const HandleBase properties = hooks.mpGetAgentProperties != nullptr
                                          ? hooks.mpGetAgentProperties(static_cast<Agent *>(object->mpObject))
                                          : HandleBase();
        if (properties.IsNull())
            return;
        lua_pushstring(M, "mProps");
        if (ScriptManager::PushHandleScriptObject(M, properties, ScriptObject::eTypePropertySet) == 0) {
            lua_pop(M, 1);
            return;
        }
        ScriptManager::PushMetaTable(M, ScriptManager::eMetaTablePropertySet);
        lua_setmetatable(M, -2);
        lua_rawset(M, -3);
        return;
    }
    HandleObjectInfo *record = RecordOf(object);
    if (record != nullptr && HasTypeName(record->mpObjectDescription, "PropertySet")) {
        ScriptManager::PushMetaTable(M, ScriptManager::eMetaTablePropertySet);
        lua_setmetatable(M, -2);
    }
}

bool ScriptInternal::PushResourceValue(lua_State *L, const void *value, MetaClassDescription *type) {
    if (type->mFlags & eMetaClassHandle) {
        ScriptManager::PushRecordTable(L, static_cast<const HandleBase *>(value)->GetHandleObjectInfo());
        return true;
    }
    if (!HasTypeName(type, "AnimOrChore"))
        return false;
    // The chore when it can be had, else the animation.
    for (const char *member : {"mhChore", "mhAnim"}) {
        const HandleBase *handle = ScriptInternal::FindHandleMember(value, type, member);
        HandleObjectInfo *record = handle != nullptr ? handle->GetHandleObjectInfo() : nullptr;
        if (ReachResource(record) != nullptr) {
            ScriptManager::PushRecordTable(L, record);
            return true;
        }
    }
    lua_pushnil(L);
    return true;
}

Ptr<ScriptObject> ScriptManager::GetScriptObjectForHandle(const HandleBase &handle, int type) {
    Ptr<ScriptObject> object = GetScriptObject(handle.GetHandleObjectInfo(), GetMetaClassDescription<HandleObjectInfo>());
    if (object)
        object->SetType(type);
    return object;
}

int ScriptManager::PushHandleScriptObject(lua_State *L, const HandleBase &handle, int type) {
    Ptr<ScriptObject> object = GetScriptObjectForHandle(handle, type);
    return object ? object->PushTable(L, false) : 0;
}

void ScriptManager::PushRecordTable(lua_State *L, HandleObjectInfo *record) {
    if (record == nullptr || ReachResource(record) == nullptr) {
        lua_pushnil(L);
        return;
    }
    Ptr<ScriptObject> object = GetScriptObject(record, GetMetaClassDescription<HandleObjectInfo>());
    if (object)
        object->PushTable(L, false);
    else
        lua_pushnil(L);
}

// ---- Resources as arguments ----------------------------------------------------------------------

String ScriptManager::GetDefaultExtension(MetaClassDescription *type) {
    String extension = type != nullptr && type->mpExt != nullptr ? String(type->mpExt) : String();
    const size_t cut = extension.find_first_of(" \t;,");
    if (cut != String::npos)
        extension.erase(cut);
    return extension;
}

HandleBase ScriptManager::GetHandleByName(const String &name, MetaClassDescription *type) {
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    return cache != nullptr ? cache->RetrieveObject(name, type) : HandleBase();
}

HandleBase ScriptManager::GetResourceHandleArg(lua_State *L, int index, MetaClassDescription *type, const char *extension) {
    if (lua_isstring(L, index)) {
        String name = TextArg(L, index);
        if (extension != nullptr && *extension != '\0')
            name.SetExtension(extension);
        return GetHandleByName(name, type);
    }
    HandleObjectInfo *record = RecordArg(L, index);
    // A table of another kind of object (an agent, a thread, a resource of another type) gives
    // the null handle.
    if (record == nullptr || (type != nullptr && record->mpObjectDescription != type))
        return HandleBase();
    return HandleBase(record);
}

HandleBase ScriptManager::GetHandleArg(lua_State *L, int index) {
    if (lua_isstring(L, index)) {
        const String name = TextArg(L, index);
        return GetHandleByName(name, MetaClassDescription::FindByExtension(name.Extension().c_str()));
    }
    return HandleBase(RecordArg(L, index));
}

Ptr<HandleObjectInfo> ScriptManager::GetResourceInfoArg(lua_State *L, int index) {
    return Ptr<HandleObjectInfo>(GetHandleArg(L, index).GetHandleObjectInfo());
}

Scene *ScriptManager::GetSceneArg(lua_State *L, int index) {
    if (lua_isnil(L, index))
        return nullptr;
    MetaClassDescription *sceneType = SceneDescription();
    if (!lua_isstring(L, index)) {
        Ptr<ScriptObject> object = GetScriptObjectArg(L, index, false);
        if (!object)
            return nullptr;
        const ScriptHooks &hooks = GetScriptHooks();
        if (hooks.mpGetAgentDescription != nullptr && object->mpObject != nullptr &&
            object->mpObjectDescription == hooks.mpGetAgentDescription())
            return hooks.mpGetAgentScene != nullptr ? hooks.mpGetAgentScene(static_cast<Agent *>(object->mpObject)) : nullptr;
        if (RecordOf(object.get()) == nullptr)
            return nullptr;
    }
    if (sceneType == nullptr)
        return nullptr;
    const HandleBase handle = GetResourceHandleArg(L, index, sceneType, GetDefaultExtension(sceneType).c_str());
    return static_cast<Scene *>(ReachResource(handle.GetHandleObjectInfo()));
}
